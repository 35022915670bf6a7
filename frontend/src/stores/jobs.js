// The jobs store; here only the "agent-job" subscription that the frame starts.
import { listen } from '../native.js'

export function useJobs() {
  return {
    // Answers the function that ends the subscription.
    startAgentJobs() {
      return listen('agent-job', () => {})
    },
  }
}
